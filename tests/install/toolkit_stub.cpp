// Put in place of the web-view library: it needs a library that is not there,
// as the real one does on a system without WebKitGTK.
int install_test_toolkit_gone();
int install_test_toolkit_stub() { return install_test_toolkit_gone(); }
