#include "tools/mpeg1host/cli.h"
#include "tools/mpeg1host/commands.h"

int demoCommand(int, char**) { return cli::fail("'demo' is not in this build yet"); }
