/* The baseline for bench_shmquery: a C program that does nothing. */
int main(void) {
    return 0;
}
