/* A shared library by the name of JACK's client library that has none of its functions: what a
   broken or foreign libjack.so.0 on the library path looks like to ovhost live. */
int jack_without_functions_marker(void) { return 0; }
