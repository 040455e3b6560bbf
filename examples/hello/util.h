/* Declares the parsing and greeting helpers that main in hello.c calls. */
int parse_count(const char *text);
void greet(const char *name, unsigned n);
