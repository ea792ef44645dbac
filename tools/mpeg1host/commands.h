// mpeg1host's subcommands. argv[0] is the subcommand's name; the result is the exit status.
#pragma once

int exportCommand(int argc, char** argv);   // cmd_export.cpp
int importCommand(int argc, char** argv);   // cmd_import.cpp
int infoCommand(int argc, char** argv);     // cmd_info.cpp
int optionsCommand(int argc, char** argv);  // cmd_options.cpp
int demoCommand(int argc, char** argv);     // cmd_demo.cpp
