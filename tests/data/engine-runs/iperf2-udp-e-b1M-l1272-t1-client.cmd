side=client port=15443 cmd=iperf -c 127.0.0.1 -p 15443 -e -i 1 -u -b 1M -l 1272 -t 1
exit=0
