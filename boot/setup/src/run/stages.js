// The stage lists of the two runs; the weights of each list add up to 100.

export const installStages = [
  { key: 'engine', label: 'Rekenmotor installeren', weight: 4 },
  { key: 'models', label: 'Modellen ophalen', weight: 68 },
  { key: 'verify', label: 'Controleren of alles klopt', weight: 4 },
  { key: 'measure', label: 'Meten wat elk model goed kan', weight: 16 },
  { key: 'warm', label: 'Het eerste model klaarzetten', weight: 5 },
  { key: 'worker', label: 'Karu klaarzetten', weight: 3 },
];

export const updateStages = [
  { key: 'app', label: 'Tovane bijwerken', weight: 8 },
  { key: 'models', label: 'Nieuwe modelversie ophalen', weight: 60 },
  { key: 'verify', label: 'Controleren of alles klopt', weight: 6 },
  { key: 'measure', label: 'Opnieuw meten', weight: 22 },
  { key: 'warm', label: 'Omschakelen', weight: 4 },
];
