#include "unsatzon/top_layer_balance.h"

#include <algorithm>

namespace {

// Takes at most amount from a positive store; returns what it took.
double Take(double& store, double amount) {
  const double taken = std::min(store, amount);
  store -= taken;
  return taken;
}

struct Layer {
  SoilColumn& c;
  int j;
  bool inflowExchange, outflowExchange;
  ExchangeSums& sums;

  double& Top() { return c.q[j - 1]; }
  double& Bottom() { return c.q[j]; }
  double& Interflow() { return c.interflow[j]; }

  double TakeInflow(double amount) {
    const double taken = Take(c.source[j], amount);
    sums.riverInfiltration -= taken;
    return taken;
  }
  double TakeOutflow(double amount) {
    const double taken = Take(c.sink[j], amount);
    sums.riverExfiltration -= taken;
    return taken;
  }
  // A bottom flux turned downwards by the excess is met by the river
  // infiltration while there is any; the rest stays in the flux.
  void BoundBottom() {
    if (Bottom() < 0 && inflowExchange) Bottom() += TakeInflow(-Bottom());
  }
  // What the interflow, else the river exfiltration, can cover of amount.
  double CoverFromOutflows(double amount) {
    if (Interflow() > 0) return Take(Interflow(), amount);
    return outflowExchange ? TakeOutflow(amount) : 0.0;
  }

  void Excess(double x) {
    double& qt = Top();
    double& qb = Bottom();
    if (qt <= 0 && qb <= 0) {
      qt += x;
      if (qt > 0 && inflowExchange) qt -= TakeInflow(qt);
    } else if (qt <= 0) {
      qt += x;
      if (qt > 0) {
        qb -= qt;
        qt = 0;
      }
      BoundBottom();
    } else if (qb >= 0) {
      qb -= x;
      BoundBottom();
    } else if (inflowExchange) {
      TakeInflow(x);
    }
  }

  void Deficit(double d) {
    double& qt = Top();
    double& qb = Bottom();
    if (qt > 0 && qb > 0) {
      qt -= d;
      if (qt < 0) qt += CoverFromOutflows(-qt);
    } else if (qt > 0) {
      qt -= d;
      if (qt < 0) {
        qb -= qt;
        qt = 0;
        if (qb > 0) qb -= CoverFromOutflows(qb);
      }
    } else if (qb <= 0) {
      qb += d;
      if (qb > 0) {
        if (Interflow() <= 0 && !outflowExchange)
          qb = 0;
        else
          qb -= CoverFromOutflows(qb);
      }
    } else {
      CoverFromOutflows(d);
    }
  }
};

// Layer j with the river exchanges it may draw on, made for a layer out of
// bounds only.
Layer LayerOf(SoilColumn& c, const SoilColumnSettings& settings, int j, ExchangeSums& sums) {
  const bool exchange = settings.groundwaterFlowActive;
  return {c, j, exchange && c.source[j] > 0 && settings.surfaceInteraction > 1,
          exchange && c.sink[j] > 0 && settings.surfaceInteraction > 0, sums};
}

// Corrects layer j; true when it was out of bounds.
bool CorrectLayer(SoilColumn& c, const SoilColumnSettings& settings, int j, double dt,
                  ExchangeSums& sums) {
  const double predicted =
      c.thetaStart[j] +
      (c.q[j] - c.q[j - 1] - c.interflow[j] - c.sink[j] + c.source[j]) * dt / c.thickness[j];
  c.thetaAux[j] = predicted;
  if (predicted > c.thetaSat[j]) {
    LayerOf(c, settings, j, sums).Excess((predicted - c.thetaSat[j]) * c.thickness[j] / dt);
    return true;
  }
  const bool below = predicted < c.thetaRes[j];
  if (below) {
    const double floor = c.thetaRes[j] + (1 - c.iceFactor[j]) * (c.thetaStart[j] - c.thetaRes[j]);
    double d = (floor - predicted) * c.thickness[j] / dt;
    if (c.thetaStart[j] <= floor) {
      d = (c.thetaStart[j] - predicted) * c.thickness[j] / dt;
      if (d <= 0) d = -c.q[j];
    }
    LayerOf(c, settings, j, sums).Deficit(d);
  }
  c.interflow[j] = std::max(c.interflow[j], 0.0);
  return below;
}

}  // namespace

int BalanceTopLayers(SoilColumn& c, const SoilColumnCell& cell, const SoilColumnSettings& settings,
                     int passLimit, double dt, ExchangeSums& sums) {
  const int first =
      std::min(c.WidenedStart(std::max(cell.deepestActive, cell.groundwaterLayer + 3)) + 2, c.n);
  int sweeps = 0;
  bool outOfBounds = true;
  while (outOfBounds && sweeps < passLimit) {
    outOfBounds = false;
    ++sweeps;
    for (int j = first; j > c.top; --j)
      outOfBounds = CorrectLayer(c, settings, j, dt, sums) || outOfBounds;
  }
  c.balanceSweeps += sweeps;
  return sweeps;
}
