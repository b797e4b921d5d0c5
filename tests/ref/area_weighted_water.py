#!/usr/bin/python3
"""Area-weighted mean soil water of the cells without glacier.

Arguments: a text file of rows "weight thickness theta_1 ... theta_n" per cell.
Prints the mean of sum(theta x thickness) weighted by the weights.
"""
import sys

import numpy as np

rows = np.loadtxt(sys.argv[1], ndmin=2)
weights, thickness, theta = rows[:, 0], rows[:, 1], rows[:, 2:]
water = (theta * thickness[:, None]).sum(axis=1)
print(f"{np.average(water, weights=weights):.17g}")
