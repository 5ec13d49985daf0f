#pragma once
#include <windows.h>

int main_run(HINSTANCE instance, unsigned show);
