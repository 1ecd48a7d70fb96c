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
