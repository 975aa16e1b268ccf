// mirel-app: the notepad calculator.
#include "app/core/lib.h"

int main(int argc, char** argv) {
    return lib::run(argc, argv);
}
