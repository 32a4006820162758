// Does nothing; it exists to carry a version block for the version information tests.
int main() {
  return 0;
}
