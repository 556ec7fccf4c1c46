# A relative installation path means the folder the program was started in.
mkdir inst
"$CLI" 100 inst
