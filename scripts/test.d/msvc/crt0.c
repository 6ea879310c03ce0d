/* What Visual Studio's C runtime (libcmt.lib) gives every program and Debian
 * has no copy of, so the test makes a libcmt.lib of its own from this file:
 * the entry point, which runs main and ends the process with its result,
 * and the cookie that /GS (on by default) checks on the stack of functions
 * with arrays. */
#include <stdint.h>

#pragma comment(lib, "kernel32.lib")

__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

int main(void);

uintptr_t __security_cookie = 0xBB40E64Eu;

void __fastcall __security_check_cookie(uintptr_t cookie) {
    if (cookie != __security_cookie) ExitProcess(0xC0000409u); /* STATUS_STACK_BUFFER_OVERRUN */
}

void mainCRTStartup(void) { ExitProcess((unsigned int)main()); }
