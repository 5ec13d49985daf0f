#include "app/main.h"

int main_run(HINSTANCE, unsigned)
{
    return 0;
}
