// Entry point. The application shell replaces this placeholder.
#include <cstdio>

int main() {
    std::puts("Corvalen");
    return 0;
}
