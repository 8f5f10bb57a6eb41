// Quavermint's program body: starts the engine and chooses between the batch
// run and the window.
#include <cstdio>

int main(int, char**)
{
    std::printf("Quavermint\n");
    return 0;
}
