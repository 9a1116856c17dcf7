// Prints the resource folder and the strings of the keys given as arguments.
#include <iostream>

#include "platform/Bundle.h"

int main(int argc, char** argv) {
    auto bundle = platform::Bundle::forProgram("Probe");
    std::cout << bundle.resourcePath().string() << "\n";
    for (int i = 1; i < argc; ++i) std::cout << bundle.localizedString(argv[i]) << "\n";
    return 0;
}
