// Tarvixo: the proxy engine and its tray GUI in one program.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "Tarvixo: not yet runnable\n");
    return 1;
}
