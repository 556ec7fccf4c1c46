"$CLI" 100 nowhere
