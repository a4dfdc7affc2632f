#include "common/diagprocessmain.h"

int main(int argc, char** argv) { return diagProcessMain(argc, argv); }
