// A stand-in for a DLL that someone put beside the programs: if a program
// loads it, it leaves a marker file in the current directory, naming itself,
// and ends the process with 77 before the program's own code runs on.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  char name[MAX_PATH] = "";
  const DWORD n = ::GetModuleFileNameA(self, name, MAX_PATH);
  HANDLE f = ::CreateFileW(L"planted-library-loaded.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    ::WriteFile(f, name, n, &written, nullptr);
    ::CloseHandle(f);
  }
  ::ExitProcess(77);
  return TRUE;
}
