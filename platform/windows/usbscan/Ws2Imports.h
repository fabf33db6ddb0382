/* The few Winsock calls the device makes. Under Wine a kernel driver runs in
 * winedevice.exe, a user process, so ws2_32 is there to import; the DDK and
 * the user-mode Winsock headers do not mix, hence these declarations. */
#pragma once

#include <ntddk.h>

typedef UINT_PTR QV_SOCKET;
#define QV_INVALID_SOCKET ((QV_SOCKET) ~(UINT_PTR)0)

typedef struct {
    USHORT sin_family;
    USHORT sin_port; /* network order */
    ULONG sin_addr;  /* network order */
    UCHAR sin_zero[8];
} QV_SOCKADDR_IN;

#define QV_AF_INET 2
#define QV_SOCK_STREAM 1
#define QV_IPPROTO_TCP 6
#define QV_TCP_NODELAY 1
#define QV_SD_BOTH 2

__declspec(dllimport) int __stdcall WSAStartup(USHORT version, void* data);
__declspec(dllimport) QV_SOCKET __stdcall socket(int family, int type, int protocol);
__declspec(dllimport) int __stdcall connect(QV_SOCKET s, const void* address, int length);
__declspec(dllimport) int __stdcall send(QV_SOCKET s, const char* bytes, int length, int flags);
__declspec(dllimport) int __stdcall recv(QV_SOCKET s, char* bytes, int length, int flags);
__declspec(dllimport) int __stdcall setsockopt(QV_SOCKET s, int level, int name, const char* value,
                                               int length);
__declspec(dllimport) int __stdcall shutdown(QV_SOCKET s, int how);
__declspec(dllimport) int __stdcall closesocket(QV_SOCKET s);
