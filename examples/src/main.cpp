TODO: write the parser
int main() { return 0; } // TODO tidy
