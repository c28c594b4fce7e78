// Filled in by the virtual board host.
int main() { return 0; }
