"""Side-by-side comparisons of kelvane with its peers (run `python -m benchmarks`)."""
