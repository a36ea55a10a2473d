/* The least a program can do to write a disk's files: read their bytes in one piece and
 * create, write and close each file. No parsing, no names to mend, no times.
 * usage: floor LIST DATA   (LIST: one "name length" a line; DATA: the files' bytes in order)
 * Without arguments it only starts and ends: the start-up of a C program on libc alone. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc == 1) return 0;
    if (argc != 3) return 2;
    FILE* list = fopen(argv[1], "r");
    int data = open(argv[2], O_RDONLY);
    struct stat st;
    if (!list || data < 0 || fstat(data, &st) != 0) return 1;
    const char* bytes = st.st_size ? mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, data, 0) : "";
    if (bytes == MAP_FAILED) return 1;
    char name[256];
    long long length, at = 0;
    while (fscanf(list, "%255s %lld", name, &length) == 2) {
        if (length < 0 || at + length > st.st_size) return 1;
        int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, bytes + at, (size_t)length) != length || close(fd) != 0) return 1;
        at += length;
    }
    return 0;
}
