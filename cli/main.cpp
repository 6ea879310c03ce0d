#include "tarvo.h"
int main() { return 0; }
