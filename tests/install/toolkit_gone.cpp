// A library the test leaves out of the installation it breaks.
int install_test_toolkit_gone() { return 0; }
