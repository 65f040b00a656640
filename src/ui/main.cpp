/*
 * Hands the arguments to RunProgram, whose result becomes the exit code.
 */
#include "Program.h"

int main(int argc, char** argv)
{
    return chromule::ui::RunProgram(argc, argv);
}
