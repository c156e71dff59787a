"""Median wall-time ratio of the first command to the second in a hyperfine
JSON export; exits 1 when it is above the limit."""
import json
import statistics
import sys

results = json.load(open(sys.argv[1]))["results"]
limit = float(sys.argv[2])
ours, theirs = (statistics.median(r["times"]) for r in results[:2])
ratio = ours / theirs
print(f"median {results[0]['command']}: {ours:.4f} s, "
      f"{results[1]['command']}: {theirs:.4f} s, ratio {ratio:.3f} (limit {limit})")
sys.exit(0 if ratio <= limit else 1)
