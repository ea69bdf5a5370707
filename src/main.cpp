// Process entry: signals and standard descriptors, then the application.
int main(int argc, char** argv) { return 0; }
