#include "lib/startup.hpp"

int main(int argc, char** argv) { corvane::run_app(argc, argv); }
