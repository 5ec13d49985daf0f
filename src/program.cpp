/*
 * Hands the process start to main_run, whose result becomes the exit code.
 */
#include <windows.h>

#include "app/main.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show)
{
    return main_run(instance, (unsigned)show);
}
