/* The control of tests/e2e/wine-planted-dll-test.sh: a program that imports
 * iphlpapi.dll directly, as velkarodiag.exe once did. A planted iphlpapi.dll
 * beside it is loaded, so the test shows that it can see a planted DLL run. */
/* clang-format off */
#include <winsock2.h>
#include <iphlpapi.h>
/* clang-format on */
#include <stdio.h>

int main(void) {
    ULONG size = 0;
    GetAdaptersAddresses(AF_UNSPEC, 0, NULL, NULL, &size);
    printf("asked for the adapter table\n");
    return 0;
}
