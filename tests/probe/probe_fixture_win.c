/* Companion libraries for what only the Windows loader does, selected by
 * compile definitions (the .def files beside this shape their exports):
 *   PROBE_FORWARDS     libfunc is a forwarder to corefuncs.libfunc
 *                      (forwarder.def); helper_value is its own
 *   PROBE_ORDINALS     libfunc and another function, exported by ordinal
 *                      only (ordinals.def)
 *   PROBE_NO_EXPORTS   a DLL that exports nothing
 *   PROBE_DELAY_LOADS  libfunc calls absent_value of absent.dll, which is
 *                      delay-loaded (linked through a delay-import library)
 *   PROBE_WINE_STUB    libfunc calls a kernel32 function that Wine has only
 *                      as a stub
 *   PROBE_TLS_CRASHES  a TLS callback writes through a null pointer
 *   PROBE_REFUSES      a dependency whose DllMain returns FALSE
 *   PROBE_MSVC_THROWS  libfunc raises what Microsoft's C++ runtime raises
 *                      for a throw of fixture::refused that nothing catches
 *   PROBE_NODE_ADDON   a Node.js addon: its DllMain registers it with
 *                      napi_module_register, delay-loaded from node.exe,
 *                      which a hook takes to be the program it is loaded
 *                      into (as node-gyp's does)
 *   PROBE_NEEDS_WINDOWS_DLL libfunc calls ProcessPrng of bcryptprimitives.dll
 *                      (windows_only.def)
 *   PROBE_NEEDS_VC_RUNTIME libfunc takes a function of VCRUNTIME140.dll and
 *                      one of MSVCP140.dll (vc_runtime.def, vc_cxx_library.def),
 *                      as a library built with Microsoft's compiler does
 *   PROBE_VC_RUNTIME   stands in for VCRUNTIME140.dll, with that function
 *   PROBE_VC_CXX_LIBRARY stands in for MSVCP140.dll, with that function
 *   PROBE_NEEDS_WINDOWS10_API_SET libfunc calls SetThreadDescription through
 *                      the API set of Windows 10 1607 that has it
 *                      (windows10_api_set.def)
 */
#include <windows.h>

#define PROBE_EXPORT __declspec(dllexport)

#if defined(PROBE_FORWARDS)
int helper_value(void) { return 1; }

#elif defined(PROBE_ORDINALS)
int libfunc(void) { return 1; }
int other(void) { return 2; }

#elif defined(PROBE_NO_EXPORTS)
int libfunc(void) { return 1; }

#elif defined(PROBE_DELAY_LOADS)
int absent_value(void);
PROBE_EXPORT int libfunc(void) { return absent_value(); }

#elif defined(PROBE_WINE_STUB)
PROBE_EXPORT int libfunc(void) {
  /* Wine 8 has it as a stub; Windows has it. */
  FARPROC stub = GetProcAddress(GetModuleHandleA("kernel32.dll"), "BaseAttachCompleteThunk");
  if (stub == NULL)
    return -1;
  /* Its arguments do not matter: the stub stops at once. */
  ((void (*)(void))stub)();
  return 1;
}

#elif defined(PROBE_TLS_CRASHES)
/* Null, but the compiler cannot tell: a real fault, not a trap it inserts. */
static int *volatile nowhere;
static void NTAPI crash_on_attach(PVOID module, DWORD reason, PVOID reserved) {
  (void)module, (void)reserved;
  if (reason == DLL_PROCESS_ATTACH)
    *nowhere = 1;
}
/* The TLS callbacks' table: MinGW's runtime walks .CRT$XL? sections. */
__attribute__((section(".CRT$XLB"), used)) PIMAGE_TLS_CALLBACK probe_tls_callback = crash_on_attach;
PROBE_EXPORT int libfunc(void) { return 1; }

#elif defined(PROBE_REFUSES)
BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  (void)module, (void)reserved;
  return reason != DLL_PROCESS_ATTACH;
}
PROBE_EXPORT int refuses_value(void) { return 1; }

#elif defined(PROBE_MSVC_THROWS)
/* The exception 0xE06D7363 with the thrown object's type information, laid
 * out as Microsoft's runtime lays it out: its throw information names an
 * array of the types a handler may catch it as, each with a type
 * descriptor holding the decorated name; on 64 bits as offsets from the
 * module's base, which the exception's fourth parameter gives. */
extern IMAGE_DOS_HEADER __ImageBase;
static struct {
  const void *table;
  void *spare;
  char name[32];
} refused_type = {NULL, NULL, ".?AVrefused@fixture@@"};
static int catchable_type[7];  /* properties, the type descriptor, ... */
static int catchable_types[2]; /* count, then each catchable type */
static int throw_info[4];      /* attributes, destructor, forward, catchable types */
static int RelativeToBase(const void *at) { return (int)((const char *)at - (const char *)&__ImageBase); }
PROBE_EXPORT int libfunc(void) {
  ULONG_PTR parameters[4];
  catchable_type[1] = RelativeToBase(&refused_type);
  catchable_types[0] = 1;
  catchable_types[1] = RelativeToBase(catchable_type);
  throw_info[3] = RelativeToBase(catchable_types);
  parameters[0] = 0x19930520; /* the runtime's magic number */
  parameters[1] = (ULONG_PTR)&refused_type;
  parameters[2] = (ULONG_PTR)throw_info;
  parameters[3] = (ULONG_PTR)&__ImageBase;
  RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 4, parameters);
  return 1;
}

#elif defined(PROBE_NODE_ADDON)
#include <delayimp.h>
static FARPROC WINAPI node_is_the_program(unsigned event, PDelayLoadInfo info) {
  /* The hook answers with the module's handle in the function's place. */
  union {
    HMODULE module;
    FARPROC answer;
  } program = {NULL};
  if (event == dliNotePreLoadLibrary && lstrcmpiA(info->szDll, "node.exe") == 0)
    program.module = GetModuleHandleA(NULL);
  return program.answer;
}
void napi_module_register(void *module);
BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  (void)module, (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    /* MinGW's delay-load helper defines the hook's variable itself. */
    __pfnDliNotifyHook2 = node_is_the_program;
    napi_module_register(NULL);
  }
  return TRUE;
}
PROBE_EXPORT int libfunc(void) { return 1; }

#elif defined(PROBE_NEEDS_WINDOWS_DLL)
BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T size);
PROBE_EXPORT int libfunc(void) {
  BYTE random[4];
  return ProcessPrng(random, sizeof random) ? 1 : 0;
}

#elif defined(PROBE_NEEDS_VC_RUNTIME)
void *__current_exception(void);
int _Thrd_yield(void);
PROBE_EXPORT int libfunc(void) {
  /* Their addresses only: the loader must bind both. */
  void *(*volatile runtime)(void) = __current_exception;
  int (*volatile library)(void) = _Thrd_yield;
  return runtime != NULL && library != NULL ? 1 : 0;
}

#elif defined(PROBE_VC_RUNTIME)
PROBE_EXPORT void *__current_exception(void) { return NULL; }

#elif defined(PROBE_VC_CXX_LIBRARY)
PROBE_EXPORT int _Thrd_yield(void) { return 0; }

#elif defined(PROBE_NEEDS_WINDOWS10_API_SET)
/* Declared by the headers only for _WIN32_WINNT >= Windows 10. */
HRESULT WINAPI SetThreadDescription(HANDLE thread, PCWSTR description);
PROBE_EXPORT int libfunc(void) { return SUCCEEDED(SetThreadDescription(GetCurrentThread(), L"probe")) ? 1 : 0; }

#else
#error "choose a fixture"
#endif
