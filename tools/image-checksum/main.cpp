// Placeholder until the checksum tool lands.
int main() { return 1; }
