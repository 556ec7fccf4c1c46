# The on-exit program runs when the program ends, with our standard output.
"$CLI" --onexit "/bin/echo on-exit ran"
