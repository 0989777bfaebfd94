// A module for the loading tests: one export under a plain name.
extern "C" __attribute__((visibility("default"))) int TqxTestModuleAnswer() { return 42; }
