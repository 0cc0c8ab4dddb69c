/* The floor under markerlevel's start-up: a program linked with libcups that
 * does only the one lookup markerlevel cannot avoid (the queue's device URI
 * through cupsGetNamedDest) and prints it. Usage: cups_lookup_floor QUEUE */
#include <cups/cups.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: cups_lookup_floor QUEUE\n", stderr);
        return 2;
    }
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, argv[1], NULL);
    if (dest == NULL) return 1;
    const char* uri = cupsGetOption("device-uri", dest->num_options, dest->options);
    if (uri != NULL) puts(uri);
    cupsFreeDests(1, dest);
    return uri != NULL ? 0 : 1;
}
