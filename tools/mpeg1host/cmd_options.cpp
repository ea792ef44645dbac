#include "tools/mpeg1host/cli.h"
#include "tools/mpeg1host/commands.h"

int optionsCommand(int, char**) { return cli::fail("'options' is not in this build yet"); }
