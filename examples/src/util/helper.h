#pragma once
// todo: lower case does not match with sen 1
int helper();
