#include "tools/mpeg1host/cli.h"
#include "tools/mpeg1host/commands.h"

int infoCommand(int, char**) { return cli::fail("'info' is not in this build yet"); }
