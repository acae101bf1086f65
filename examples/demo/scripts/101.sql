-- Visits per month of the report year, for this unit
SELECT MONTH(v.vstdate) AS month, COUNT(*) AS visits, SUM(v.income) AS income
FROM visit v
WHERE v.hoscode = :hoscode AND YEAR(v.vstdate) = :rep_year
GROUP BY MONTH(v.vstdate)
ORDER BY month
