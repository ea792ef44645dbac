// m1codec's subcommands: each runs one codec of the module alone, without a host, for
// measuring. argv[0] is the subcommand's name; the result is the process's exit status.
#pragma once

int encodeVideoCommand(int argc, char** argv);  // encode-video IN.y4m OUT.m1v
int encodeAudioCommand(int argc, char** argv);  // encode-audio IN.wav OUT.mp2
int decodeCommand(int argc, char** argv);       // decode IN.mpg [--y4m OUT] [--wav OUT.wav]

// True when the arguments ask for help (--help or -h): the command then prints its usage on
// standard output and ends with status 0.
bool asksForHelp(int argc, char** argv);
