// The loader: what Windows would do before the program's entry function runs.
int main() { return 0; }
