// bedrock for the NTP service's box tests, with the socket stand-in in its
// kernel (there is no socket service in the box yet).
#pragma once

// Starts the stand-in, with the system's port 123 bound to a port Linux
// chooses and sent to the port in the environment variable
// "NTP_TEST_SERVER_PORT" (123 without it), then runs bedrock's main.
void ntp_bedrock_main(int argc, char** argv);
