// The floor of a C++ run's start-up: a program that does nothing, linked with libstdc++.
int main() { return 0; }
