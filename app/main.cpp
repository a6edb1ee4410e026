#include <cstdio>

int main()
{
    std::puts("tavrilen");
    return 0;
}
