#include "App/QuillmarApp.h"

int main(int argc, char **argv)
{
    return QuillmarApp::main(argc, argv);
}
