# Without the right to write (here: no temporary folder can be made) the
# console refuses on standard error, and still runs the on-exit program.
mkdir inst
TEMP=/dev/null/temp "$CLI" -o "/bin/echo on-exit ran" 100 "$PWD/inst"
