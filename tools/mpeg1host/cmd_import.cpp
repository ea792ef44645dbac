#include "tools/mpeg1host/cli.h"
#include "tools/mpeg1host/commands.h"

int importCommand(int, char**) { return cli::fail("'import' is not in this build yet"); }
