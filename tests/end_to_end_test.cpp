// Runs the real tamrisk binary on real folders and compares what it leaves byte for byte.
