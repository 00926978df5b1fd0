// The process entry; everything happens in run().
int main() { return 1; }
