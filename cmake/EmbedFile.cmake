# embed_resource(<target> <NAME> <file>): makes <file>'s bytes available to the
# toolkit's resource lookup under <NAME> on platforms without native resources.
set(_embed_script ${CMAKE_CURRENT_LIST_DIR}/EmbedFileScript.cmake)

function(embed_resource target name file)
  get_filename_component(file ${file} ABSOLUTE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_${name}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DNAME=${name} -DINPUT=${file} -DOUTPUT=${out} -P ${_embed_script}
    DEPENDS ${file} ${_embed_script}
    COMMENT "Embedding ${name}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# embed_icon(<target> <NAME> <file.ico>): embeds the icon as the run-length
# ARGB images the GTK backend hands to X (made at build time by icon_runs.py).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(_icon_runs_script ${CMAKE_CURRENT_LIST_DIR}/icon_runs.py)

function(embed_icon target name file)
  get_filename_component(file ${file} ABSOLUTE)
  set(runs ${CMAKE_CURRENT_BINARY_DIR}/${name}.runs)
  add_custom_command(
    OUTPUT ${runs}
    COMMAND Python3::Interpreter ${_icon_runs_script} ${file} ${runs}
    DEPENDS ${file} ${_icon_runs_script}
    COMMENT "Converting ${name} for X"
    VERBATIM)
  embed_resource(${target} ${name} ${runs})
endfunction()
