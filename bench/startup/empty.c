/* The floor of a run's start-up: a C program that does nothing. */
int main(void) { return 0; }
