// Stand-in for Winsock's header: the address records come from POSIX, which lays them out alike.
#pragma once
#include <windows.h>

#include <netinet/in.h>
#include <sys/socket.h>
