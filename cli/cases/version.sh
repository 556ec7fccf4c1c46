"$CLI" --version
