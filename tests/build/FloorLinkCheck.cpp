// Linked with every object of one engine floor and the floors below it: the link itself is the
// check that no floor calls into a floor above it.
int main() { return 0; }
