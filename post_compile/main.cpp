// Filled in by the utility's own module.
int main() { return 0; }
